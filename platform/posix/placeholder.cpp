// placeholder until the POSIX layer lands
