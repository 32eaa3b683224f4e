// The least a start of the program can cost: the same libraries loaded, linked and initialised,
// then status 0 before anything of the program runs.
int main() { return 0; }
