// Quillmark: tidies the names of the files in one folder.
#include <clocale>

#include "unit1.h"
#include "widgets/application.h"

int main(int argc, char** argv) {
  // The name order of the list follows the user's locale.
  std::setlocale(LC_ALL, "");
  qm::TApplication::InitializeToolkit(argc, argv);
  qm::RequireDerivedFormResource = true;
  qm::Application.Scaled = true;
  qm::Application.Initialize();
  qm::Application.CreateForm(Form1);
  qm::Application.Run();
  return 0;
}
