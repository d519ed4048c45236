// The last query result, shared by the database actions and the Dataset loop.
#include "data/Dataset.h"

Dataset gDataset;
