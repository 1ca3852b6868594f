// robustness_page "SOURCE..." ROWS TEMPLATE ["TEST PROGRAM..."]:
// docs/robustness.md from the tests' rows and the page's prose, on standard
// output (robustness_page.h), the DOS programs' test builds named last;
// scripts/robustness.sh runs it.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "robustness_page.h"

namespace {

bool read(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: robustness_page \"SOURCE...\" ROWS TEMPLATE [\"TEST PROGRAM...\"]\n");
    return 2;
  }
  doc::PageInput in;
  std::istringstream names(argv[1]);
  for (std::string name; names >> name;) in.sources.push_back(name);
  std::istringstream tests(argc == 5 ? argv[4] : "");
  for (std::string name; tests >> name;) in.test_programs.push_back(name);
  if (!read(argv[2], in.rows) || !read(argv[3], in.page_template)) {
    std::fprintf(stderr, "robustness: cannot read %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  std::string page, error;
  if (!doc::make_page(in, page, error)) {
    std::fprintf(stderr, "robustness: %s\n", error.c_str());
    return 1;
  }
  std::cout << page;
  return std::cout ? 0 : 1;
}
