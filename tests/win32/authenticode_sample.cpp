// A program that does nothing, signed by the build for the Authenticode test.
int main() {
    return 0;
}
