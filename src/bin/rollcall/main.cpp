#include "directory/frame.h"
#include "rollcall/do_search.h"

int main() { return directory::run_program("rollcall", rollcall::do_search); }
