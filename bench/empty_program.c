/* empty_program.c - a program that does nothing: built static and dynamic
 * (the C library only), it shows what starting a process and the dynamic
 * loader cost on their own, beside startup_client's two builds. */
int main(void) { return 0; }
