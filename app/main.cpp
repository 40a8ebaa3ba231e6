// Program entry of qsaupdate (start-up and run sequence come in app/).
int main() { return 1; }
