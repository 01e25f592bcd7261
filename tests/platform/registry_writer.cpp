// Writes count values into HKLM\Software\Test\Shared, one transaction each:
// the other half of the two-process registry test.

#include <cstdlib>
#include <string>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"

int main(int argc, char** argv) {
  using namespace vordic;
  if (argc != 3) return 2;
  const std::u16string prefix = FromUtf8(argv[1]);
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    if (RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Test\\Shared", &key) != ERROR_SUCCESS) return 1;
    const std::u16string name = prefix + FromUtf8(std::to_string(i));
    const LSTATUS s = RegSetValue(key, name.c_str(), name.c_str());
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) return 1;
  }
  return 0;
}
