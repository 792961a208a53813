/*
 * Entry point: hands all work to qv::run and then returns zero.
 */
#include "src/lib.h"

int main() { qv::run(); }
