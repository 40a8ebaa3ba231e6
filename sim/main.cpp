// qsasim: the instrument simulator.
int main() { return 1; }
