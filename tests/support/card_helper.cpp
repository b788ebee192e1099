// A DLL that a card library imports, as a vendor's card library imports its
// driver's DLL. Copied under a second name, it is also the DLL planted in a
// run's working folder.
extern "C" __declspec(dllexport) int quorcap_card_helper(void) { return 42; }
