#include "programs/programs.hpp"

int main(int argc, char** argv) { return pos::run_program(argc, argv); }
