#include "tractrac/http_client.hpp"
