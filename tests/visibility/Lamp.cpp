/*
 * Adds two integers and keeps a flag, with construction and destruction compiled here rather than
 * in callers.
 */
#include "Lamp.hpp"

Lamp::Lamp() = default;
int Lamp::Execute(int first, int second) { return first + second; }
void Lamp::SetVerbose(bool on) { verbose = on; }
Lamp::~Lamp() = default;
