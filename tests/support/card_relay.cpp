// A DLL between a card library and the DLL it needs, as a vendor's driver DLL
// imports one of its own: the card library is fine, the DLL two levels down is
// what a station lacks.
extern "C" __declspec(dllimport) int quorcap_card_helper(void);
extern "C" __declspec(dllexport) int quorcap_card_relay(void) { return quorcap_card_helper(); }
