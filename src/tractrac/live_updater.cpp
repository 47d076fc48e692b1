#include "tractrac/live_updater.hpp"
