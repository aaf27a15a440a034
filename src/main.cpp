/*
 * Passes the process arguments to qm::app_main and returns its result as the exit code.
 */
#include "app_main.h"

int main(int argc, char** argv) { return qm::app_main(argc, argv); }
