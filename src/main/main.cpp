#include "core/diag.hpp"

int main() {
  vyx::diag::out("Vyx {}", "0.1.0");
  return 0;
}
