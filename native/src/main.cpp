/*
 * Hands the process arguments to run_application and exits with its result.
 */
#include "host/application.h"

int main(int argc, char** argv) {
    return pelmiran::host::run_application(argc, argv);
}
