// Every test runs with HOME set to a folder of its own, made when the test program starts and
// removed when it ends, so that no test reads or writes the real "~/.zept" of the machine:
// opening a database also creates the model catalog file under the home folder.

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace zept::testing_support {
namespace {

struct HermeticHome {
  TempDir folder;
  HermeticHome() { setenv("HOME", folder.path().c_str(), 1); }
};

const HermeticHome k_hermetic_home;

}  // namespace
}  // namespace zept::testing_support
