/*
 * Runs the program and makes its result the exit status.
 */
#include "app/run.hpp"

int main() { return tw::app::run(); }
