/*
 * Entry point; the exit status is whatever programMain returns.
 */
#include "app/commands.h"

int main(int argc, char** argv) {
    return zarnik::programMain(argc, argv);
}
