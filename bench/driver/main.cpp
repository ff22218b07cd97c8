/*
 * Hands the arguments after the program name to the driver; its status becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "bench/driver/bench_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return sarnix::bench::run_bench_command(args, std::cout, std::cerr);
}
