// The yardstick of the start-up benchmark: a C++ program that prints a line.
#include <iostream>

int main() {
  std::cout << "usage: trivial\n";
  return 0;
}
