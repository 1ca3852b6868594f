// Where tests find their data and put their scratch files.
#pragma once

#include <string>

// A file under tests/data.
std::string test_data_path(const std::string& name);
// A fresh path in a scratch folder of this test process (the folder exists).
std::string scratch_path(const std::string& name);
