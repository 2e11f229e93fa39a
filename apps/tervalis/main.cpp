/*
 * Starts the Tervalis program by passing the command line to RunTervalis and returning its exit
 * code.
 */
#include "ui/app_main.h"

int main(int argc, char** argv) { return tervalis::RunTervalis(argc, argv); }
