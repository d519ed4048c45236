// What each catalog action does, in the user's terms: the description table beside the action
// catalog, read by the script checker and by the reference generator.
#pragma once

struct ActionReference {
    const char* name;     // the catalog name
    const char* summary;  // what the step does, what it stores and when it fails
    // The fields the handler reads, "field: meaning" separated by '|'; field is one of text,
    // value1..value8, data, options, timeout, output.
    const char* fields;
    // The option words the handler looks for, '|' separated. It tests each as a case-insensitive
    // part of the options, so "Partial Title" satisfies "Partial". "*" when the words are not
    // checked (the handler reads the options letter by letter, or the action is not available).
    const char* options;
    // The tags of an example step after its <action>; null: the catalog's default tags.
    const char* example;
};

// The entry of `name` (compared without case), or null.
const ActionReference* FindActionReference(const char* name);
// The entries in catalog order; null past the end.
const ActionReference* ActionReferenceAt(int index);

// The name of catalog category 1..16 ("Run", "Windows", ...); null outside.
const char* CategoryName(int category);

// True when the option word `word` holds one of the '|' separated `options` (both without case),
// that is when the action's handler would act on it.
bool OptionWordIsRead(const char* options, const char* word);

// What an action's handler fails with and what it writes to the log beyond the common step line,
// as the handler's own texts (printf forms: "%s" stands for a name or a reason filled in at run
// time). Kept for the actions whose handlers have been read for it; each text is a literal of the
// handler's source.
struct ActionOutcomes {
    const char* name;
    const char* failures;  // '|' separated; null: none listed
    const char* logs;      // '|' separated; null: none listed
};

// The entry of `name` (compared without case), or null.
const ActionOutcomes* FindActionOutcomes(const char* name);
// The entries in table order; null past the end.
const ActionOutcomes* ActionOutcomesAt(int index);
