// A library that names itself but exports no RegisterModule.
#include <Module/ModuleInterface.h>

TORVANE_MODULE_NAME("nosymbol")
