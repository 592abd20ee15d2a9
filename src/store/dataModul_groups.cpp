#include "dataModul.h"

// Group tree operations of the data module.
