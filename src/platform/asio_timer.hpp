// Asio's timer and io_context headers, without the warnings that GCC's null-dereference analysis
// raises inside them at -O3.
#pragma once

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/quiet_includes_end.hpp"
