#include "lifecycle/pinned.hpp"
