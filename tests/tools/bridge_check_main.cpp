// The program with its main window on the interface's bridge check page, for the smoke test.
#include "app/run.hpp"

int main() { return tw::app::run("index.html?bridge-checks"); }
