#pragma once

#include "tests/TestFiles.h"

namespace formats_test {

using test_files::errorOf;
using TempDir = test_files::TempFolder;

} // namespace formats_test
