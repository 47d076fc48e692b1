#include "tractrac/live_servers.hpp"
