#include "corvel/corvel_plugin.h"

#include "corvel.h"

void CorvelRegisterWithRegistrar(engine::PluginRegistrar* registrar) {
  if (registrar) corvel::registerCorvel(*registrar, corvel::PluginServices::system());
}

void CorvelCApiRegisterWithRegistrar(engine::PluginRegistrar* registrar) {
  CorvelRegisterWithRegistrar(registrar);
}
