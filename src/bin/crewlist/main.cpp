#include "crewlist/do_search.h"
#include "directory/frame.h"

int main() { return directory::run_program("crewlist", crewlist::do_search); }
