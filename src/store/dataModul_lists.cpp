#include "dataModul.h"

// Contact pick lists of the data module.
