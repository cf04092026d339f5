// Never part of the build: compiled only to show that a warning stops it.
int main() {
  int unused = 0;
  return 0;
}
