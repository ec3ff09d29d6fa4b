// The conversation tests' Python runner, shared with this folder's tests.
#include "tests/conversation/python_json.cpp"
