/*
 * Prints the argument count, program name included, and argv[0].
 */
#include <stdio.h>

int main(int argc, char** argv) {
  printf("%d arguments, first %s\n", argc, argv[0]);
  return 0;
}
