// Saves the settings of round 1, 2, 3, … through the program's own save until it is killed. The
// settings folder comes from APPDATA, as in the program. Prints "saved" after the first save.
#include <cstdio>
#include <string>

#include "settings/settings_file.hpp"
#include "support/settings_saver.hpp"

int main(int argc, char** argv) {
  long long round = argc > 1 ? std::stoll(argv[1]) : 1;
  quaymark::save_settings(quaymark::test::saver_settings(round));
  std::puts("saved");
  std::fflush(stdout);
  for (;;) quaymark::save_settings(quaymark::test::saver_settings(++round));
}
