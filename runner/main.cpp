#include "core/program.h"

int main(int argc, char** argv) { return runner::runProgram(argc, argv); }
