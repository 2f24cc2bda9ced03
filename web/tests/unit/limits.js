// Every unit test runs within Vitest's default time limit: a slow test is
// made cheap, not given more time.
import { beforeEach } from 'vitest';

const DEFAULT_TEST_LIMIT = 5000;

beforeEach(({ task }) => {
  if (task.timeout > DEFAULT_TEST_LIMIT) {
    throw new Error(`"${task.name}" raises its time limit to ${task.timeout} ms (default ${DEFAULT_TEST_LIMIT} ms)`);
  }
});
