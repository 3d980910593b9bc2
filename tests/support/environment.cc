/*
 * Sets or removes one environment variable of this process through the platform's own C runtime
 * call.
 */
#include "tests/support/environment.h"

#include <cstdlib>

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
#endif
}
