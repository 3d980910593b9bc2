#include "bench/generated_nl.h"

#include <cstdio>
#include <random>

std::string generated_nl_model(std::size_t bytes) {
  std::string model =
      "g3 1 1 0\t# problem generated\n"
      " 1000 500 1 0 0\t# vars, constraints, objectives, ranges, eqns\n"
      " 500 1\t# nonlinear constraints, objectives\n"
      " 0 0\t# network constraints: nonlinear, linear\n"
      " 1000 1000 1000\t# nonlinear vars in constraints, objectives, both\n"
      " 0 0 0 1\t# linear network variables; functions; arith, flags\n"
      " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n"
      " 2000 1000\t# nonzeros in Jacobian, gradients\n"
      " 0 0\t# max name lengths: constraints, variables\n"
      " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n";
  model.reserve(bytes + 64);
  std::mt19937 generator(12345);
  std::uniform_int_distribution<int> variable(0, 999);
  std::uniform_real_distribution<double> coefficient(-100.0, 100.0);
  char line[64];
  for (int constraint = 0; model.size() < bytes; ++constraint) {
    std::snprintf(line, sizeof line, "C%d\no2\nn%.6g\no5\nv%d\nn2\n", constraint % 500,
                  coefficient(generator), variable(generator));
    model += line;
  }
  model.resize(bytes);
  return model;
}
