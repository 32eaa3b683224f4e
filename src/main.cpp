// The process entry: hands control to the run routine and ends with its outcome.
#include "lib/run.h"

int main() { return kestol::run(); }
