#include "tractrac/ws_client.hpp"
