// The owner of the test suite's precompiled headers (see HalvoTesting.cmake);
// it does nothing when run.
int main()
{
    return 0;
}
