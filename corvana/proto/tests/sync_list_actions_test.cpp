#include "entry_points.hpp"
