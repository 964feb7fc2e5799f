// The face area moved next to its tables: include "t_sqlite/faces/faces.hpp". This name stays
// for the code that still includes it.
#pragma once
#include "t_sqlite/faces/faces.hpp"
