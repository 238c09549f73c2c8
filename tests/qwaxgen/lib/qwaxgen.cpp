#include "qwaxgen.h"
