// A component with two interfaces: a thermostat that clients read as a
// sensor and set as a control. It has one count and one verbose flag,
// whichever interface its references are taken through. A client that was
// handed only the sensor asks the same object for its control with Query,
// and an object that has no control answers with an empty handle.

#include <iostream>
#include <string>

#include "component/AbstractRefCount.hpp"  // the count, for every interface it lists
#include "component/CompPtr.hpp"           // CompPtr, MakeComp and Query
#include "component/IComp.hpp"             // the interface template

// Execute(unit, decimals) reads the temperature as text.
using SensorIComp = IComp<std::string, char, int>;
// Execute(target, tenths) sets the target, in degrees and tenths, and says
// how far off it is, in tenths.
using ControlIComp = IComp<int, int, int>;

class Thermostat final : public AbstractRefCount<SensorIComp, ControlIComp> {
 public:
  std::string Execute(char unit, int /*decimals*/) override {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + unit;
  }
  int Execute(int target, int targetTenths) override { return target * 10 + targetTenths - tenths; }
  // One flag for both interfaces, as there is one count.
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Thermostat() override {
    if (verbose) {
      std::cout << "\n  destroying Thermostat";
    }
  }

  int tenths = 195;
};

// A sensor and nothing more.
class Probe final : public AbstractRefCount<SensorIComp> {
 public:
  std::string Execute(char unit, int /*decimals*/) override { return std::string("18.0 ") + unit; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Probe() override = default;
};

/// A client that is handed a sensor, and sets it where it can.
void adjust(const CompPtr<SensorIComp>& sensor) {
  std::cout << "\n  reads " << sensor->Execute('C', 1);
  if (const CompPtr<ControlIComp> control = sensor.Query<ControlIComp>()) {
    std::cout << ", set to 21.0: " << control->Execute(21, 0) << " tenths to go";
    std::cout << (control == sensor ? ", the same thermostat" : ", another object");
  } else {
    std::cout << ", and has no control";
  }
}

int main() {
  {
    const CompPtr<Thermostat> thermostat = MakeComp<Thermostat>();  // count 1
    thermostat->SetVerbose(true);
    const CompPtr<SensorIComp> sensor = thermostat;  // 2, as a sensor
    adjust(sensor);  // 3 while the control the client asked for lives
    adjust(MakeComp<Probe>());
  }  // 0: the thermostat goes once, whichever interface held it last
  std::cout << '\n';
}
