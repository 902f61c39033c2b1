// veltrane-model-reader: reads one model file for the Veltrane library in a
// process of its own (ModelIsolation starts it; ModelReadHelper does the work).

#include "reading/modelreadhelper.h"

int main(int argc, char** argv)
{
    return ModelReadHelper::run(argc, argv);
}
