// The scheduler of the fixture.
int quolt_task_count() { return 1; }
