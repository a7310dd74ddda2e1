#pragma once
// The program's control and skin factories, registered in the program's order before any
// layout loads (KitSetup::registerFactories).

void RegisterProgramFactories();
