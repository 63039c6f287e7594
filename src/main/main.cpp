#include "main/app.hpp"

int main(int argc, char** argv) { return pos::run(argc, argv); }
