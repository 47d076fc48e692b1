// Where the settings file lives and how it is read and saved.
#pragma once

#include <QString>

#include <boost/json.hpp>

namespace quaymark {

// "<APPDATA or home>/QUAYMARKLite/settings.json"; creates the folder (and its parents) first.
QString _config_path();

// The settings in the file; empty settings when it is missing, unreadable or malformed.
boost::json::object _load_config();

// Writes the settings whole. A failure is not reported: the change then lasts for this run
// only. The bytes go to a temporary file beside the old one, which is replaced in one step, so
// an interrupted save never leaves a half-written file.
void _save_config(const boost::json::object& data);

}  // namespace quaymark
