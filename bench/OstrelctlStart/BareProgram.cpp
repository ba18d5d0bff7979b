// The floor for a program's start: the C++ runtime and a line of output.
#include <iostream>

int main()
{
    std::cout << "usage: bare\n";
    return 0;
}
