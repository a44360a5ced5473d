/*
 * Resolves the configuration directory and the runtime program from environment variables, falling
 * back to a default when a variable is unset or empty. Each cached value is fixed by its first
 * call.
 */
#include "Velmora/registry/Paths.h"

#include <cstdlib>

namespace {

std::string from_environment(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return (value && *value) ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string gw_config_dir_from_environment() {
  std::string d = from_environment("VELMORA_CONFIG_DIR", "/www/config/");
  // The string is never empty here, since an empty variable yields the fallback, so back() always
  // has a character to read.
  if (d.back() != '/') d += '/';
  return d;
}

const std::string& gw_config_dir() {
  static const std::string dir = gw_config_dir_from_environment();
  return dir;
}

std::string gw_config_path(const char* name) { return gw_config_dir() + name; }

const std::string& gw_runtime_program() {
  static const std::string program =
      from_environment("VELMORA_RUNTIME", "/usr/bin/linux-x86-skypekit-voicertp-novideo");
  return program;
}
