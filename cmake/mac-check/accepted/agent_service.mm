// SMAppService for a launch agent the app's bundle holds (macOS 13).
#import <ServiceManagement/ServiceManagement.h>

bool agentEnabled() {
  SMAppService* agent = [SMAppService agentServiceWithPlistName:@"com.example.agent.plist"];
  return agent.status == SMAppServiceStatusEnabled;
}
